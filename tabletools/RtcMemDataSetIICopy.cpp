// Copying and appending rows between data sets held in memory: members of TRtcMemDataSetII that never
// call the data service.
#include "uRtcMemDataSetII.h"

#include "ListText.h"

void TRtcMemDataSetII::copyStruFromDataset(kw::data::DataSet &tb)
{
    // Part of the table's surface that callers may name; taking a structure is appenFromTable's and
    // CopyFromDataset's work.
    Q_UNUSED(tb);
}

void TRtcMemDataSetII::removeall()
{
    // Each row goes as an ordinary deletion, so the change tracker sends them with the next save.
    // Views are told once, at the end.
    disableControls();
    struct Resume
    {
        TRtcMemDataSetII *table;
        ~Resume() { table->enableControls(); }
    } resume{this};
    first();
    while (!(bof() && eof()))
        deleteRecord();
}
