#pragma once

#include "Backend.h"

namespace kw::service {

/// The demo project: accounts, schools and students in the server tables the client's SQL names.
/// docs/service.md lists what it holds; tests and the demo rely on it.
class DemoData
{
public:
    /// The monitoring project every demo row belongs to.
    static constexpr const char *kProjectId = "650e581bf30fa7862979e69f";
    /// The password of every demo account.
    static constexpr const char *kPassword = "demo123";

    /// Drops and recreates the demo tables in \a backend and fills them, in one transaction.
    static void install(Backend &backend);
    /// Adds a middle school "65019999" with \a students day-25 students (for benchmarks).
    static void addLargeSchool(Backend &backend, int students);
    /// Adds the middle schools of a small district, region "达坂城区" (650107), to tables made by
    /// install(): twelve schools 65010701 … 65010712 with a handful of pupils each, where 65010710
    /// takes part with no pupils, 65010711 has rare characters in its own and its pupils' names and
    /// 65010712 is not taking part.
    static void addDistrict(Backend &backend);
    /// Adds \a schools middle schools 65300001 … with \a students pupils each, on both exam days
    /// (the district run's benchmark).
    static void addManySchools(Backend &backend, int schools, int students);
};

} // namespace kw::service
