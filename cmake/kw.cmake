# Helpers shared by every layer's CMakeLists.

# kw_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>])
# Builds the QtTest executable <name> from tests/<layer>/ and registers it with CTest.
# GUI-capable tests run offscreen so they need no display.
function(kw_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# kw_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
# Builds build/bin/bench_<name>; scripts/bench runs every bench_* it finds.
function(kw_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS})
endfunction()

# kw_add_fuzz_test(<name> SOURCES <files...> QT <Core|Gui...> INCLUDES <dirs...> SEEDS <dirs...>
#                  [LIBS <library files or -l flags...>] [ARGS <extra libFuzzer arguments...>])
# A libFuzzer + AddressSanitizer target built with clang whatever the project's compiler is (Qt is not
# instrumented; it needs position-independent code), run for a few seconds as a CTest test labelled
# "fuzz". LIBS go to the link line as they stand (system libraries such as SQLite or zint, which need no
# instrumentation). Nothing is added where clang is missing.
function(kw_add_fuzz_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;QT;INCLUDES;SEEDS;LIBS;ARGS" ${ARGN})
  find_program(KW_CLANGXX NAMES clang++ clang++-14)
  if(NOT KW_CLANGXX)
    return()
  endif()
  set(includes "")
  set(libraries "")
  foreach(module ${ARG_QT})
    list(APPEND includes "$<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>")
    list(PREPEND libraries "$<TARGET_FILE:Qt6::${module}>")
  endforeach()
  list(APPEND includes ${ARG_INCLUDES})
  set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${KW_CLANGXX} -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -DQT_NO_KEYWORDS "-I$<JOIN:${includes},;-I>" ${ARG_SOURCES} ${libraries} ${ARG_LIBS} -o ${bin}
    DEPENDS ${ARG_SOURCES}
    COMMAND_EXPAND_LISTS
    VERBATIM
    COMMENT "Building the fuzzer ${name} with clang")
  add_custom_target(${name} ALL DEPENDS ${bin})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
           COMMAND ${bin} -max_total_time=5 -rss_limit_mb=2048 -timeout=10 ${ARG_ARGS} ${corpus} ${ARG_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
