// The file list of a span as the host gets it from the plug-in, held
// against what the device SDK itself answers. qor-host asks the SDK's
// record query (the contract's ordinal 22) itself, with the plug-in's
// recorded-file login, into a buffer of its own, so the plug-in's record
// cache is not touched:
// - the same span once more: a list the plug-in shortened, or an empty
//   answer told apart from a refused query;
// - the rest of the span after the last listed recording: an SDK that
//   answers in pages, of which the plug-in asks only the first.
#pragma once

#include <qor/QOR_NetClient.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "field/field.h"
#include "report/demo_report.h"

namespace qorhost {

// What the SDK answered to qor-host's own query.
struct SdkAnswer {
    bool bAsked = false;  // the SDK has the query and there was a login to ask with
    bool bOk = false;     // the query succeeded (with or without entries)
    std::optional<SdkError> error;  // its last error when it failed
    std::vector<ListedFile> entries;
};
// Bounded like every SDK call of a step (SdkCall): a query given up fails
// r and answers as not asked.
SdkAnswer QuerySdk(StepResult& r, std::int32_t lLoginHandle, int nChannel, int nSelector, const int anFrom[6],
                   const int anTo[6]);

struct ListOutcome {
    bool bOk = false;
    std::string strText;            // the plug-in's Records text (empty when it gave none)
    std::vector<ListedFile> files;  // what it listed, in its order
    std::string strFailure;         // the FAIL text when !bOk
    std::string strDetail;          // what was listed, when bOk
    bool bNewestFirst = false;
    // What the SDK answered beyond the plug-in's list: asked again from the
    // end of the last listed recording to the span's end (from the span's
    // start to the first listed one when newest-first).
    std::vector<ListedFile> more;
    std::string strRestFrom, strRestTo;  // that span, "YYYY-MM-DD hh:mm:ss"
};

// QOR_GetFileList for the record, each failure named by the SDK's own word
// and held against the SDK's own answers (above). The calls are timed into r.
ListOutcome ListSpan(CQOR_INetClient* c, QOR_FILEPLAY* rec, const DeviceTarget& t, StepResult& r);

// "12 recordings, newest first; first from A, last to B".
std::string DescribeList(const std::vector<ListedFile>& files, bool bNewestFirst);

}  // namespace qorhost
