// The file list held against the SDK's own answers; see listing.h.
#include "field/listing.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "extras.h"
#include "field/sdk_calls.h"
#include "output.h"
#include "sdk/netsdk_api.h"

namespace qorhost {

namespace {

// The plug-in's own query asks for at most 1000 entries of 192 bytes.
constexpr int kMaxEntries = 1000;

std::int32_t Le32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// An entry as the plug-in's list would show it (the offsets of the record
// file entry: length 132, start 136, end 160, file number 188).
ListedFile EntryAsListed(const std::uint8_t* p) {
    ListedFile f;
    f.nLength = Le32(p + 132);
    for (int i = 0; i < 6; ++i) {
        f.anStart[i] = Le32(p + 136 + 4 * i);
        f.anEnd[i] = Le32(p + 160 + 4 * i);
    }
    f.strNumber = std::to_string(Le32(p + 188));
    f.strLength = std::to_string(f.nLength);
    f.strStart = ListTimeText(f.anStart);
    f.strEnd = ListTimeText(f.anEnd);
    return f;
}

bool Before(const int a[6], const int b[6]) { return std::lexicographical_compare(a, a + 6, b, b + 6); }

std::set<std::string> Numbers(const std::vector<ListedFile>& files) {
    std::set<std::string> out;
    for (const ListedFile& f : files) out.insert(f.strNumber);
    return out;
}

std::string JoinNumbers(const std::vector<std::string>& numbers) {
    std::string s;
    for (std::size_t i = 0; i < numbers.size() && i < 10; ++i) s += (i ? ", " : "") + numbers[i];
    if (numbers.size() > 10) s += Fmt(" and %zu more", numbers.size() - 10);
    return s;
}

void ReadSpan(const DeviceTarget& t, int anFrom[6], int anTo[6]) {
    std::sscanf(t.strFrom.c_str(), "%d-%d-%d-%d-%d-%d", &anFrom[0], &anFrom[1], &anFrom[2], &anFrom[3], &anFrom[4],
                &anFrom[5]);
    std::sscanf(t.strTo.c_str(), "%d-%d-%d-%d-%d-%d", &anTo[0], &anTo[1], &anTo[2], &anTo[3], &anTo[4], &anTo[5]);
}

}  // namespace

SdkAnswer QuerySdk(StepResult& r, std::int32_t lLoginHandle, int nChannel, int nSelector, const int anFrom[6],
                   const int anTo[6]) {
    auto pfn = reinterpret_cast<decltype(&::NETSDK_QueryRecordFile)>(NetSdkOperation(22));
    if (pfn == nullptr || lLoginHandle <= 0 || SdkCallsGivenUp()) return SdkAnswer{};
    NETSDK_TIME from{anFrom[0], anFrom[1], anFrom[2], anFrom[3], anFrom[4], anFrom[5]};
    NETSDK_TIME to{anTo[0], anTo[1], anTo[2], anTo[3], anTo[4], anTo[5]};
    // On the calls' thread, with everything it writes (a query given up
    // keeps them), the last error asked on that thread.
    auto query = [pfn, lLoginHandle, nChannel, nSelector, from, to]() mutable {
        SdkAnswer a;
        a.bAsked = true;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kMaxEntries) * NETSDK_RECORDFILE_SIZE);
        std::int32_t nCount = 0;
        QOR_BOOL bOk = pfn(lLoginHandle, nChannel, nSelector, &from, &to, nullptr, buffer.data(),
                           static_cast<std::int32_t>(buffer.size()), &nCount, 5000, 0);
        if (!bOk) {
            a.error = AskSdkLastError();
            // An SDK may answer an empty span with a failure of its own code.
            a.bOk = a.error && a.error->nCode == 0x80000018;
            return a;
        }
        a.bOk = true;
        for (int i = 0; i < std::min(nCount, kMaxEntries); ++i)
            a.entries.push_back(EntryAsListed(buffer.data() + static_cast<std::size_t>(i) * NETSDK_RECORDFILE_SIZE));
        return a;
    };
    const std::string strCall = "NETSDK_QueryRecordFile (qor-host's own query)";
    auto bounded = CallBoundedFor<SdkAnswer>(strCall, SdkCallLimitSeconds() * 1000, query);
    if (!bounded.outcome.bReturned) {
        GiveUp(r, strCall, bounded.outcome);
        return SdkAnswer{};
    }
    return bounded.value;
}

std::string DescribeList(const std::vector<ListedFile>& files, bool bNewestFirst) {
    if (files.empty()) return "no recordings";
    const ListedFile* first = &files.front();
    const ListedFile* last = &files.front();
    for (const ListedFile& f : files) {
        if (Before(f.anStart, first->anStart)) first = &f;
        if (Before(last->anEnd, f.anEnd)) last = &f;
    }
    return Fmt("%zu recording%s%s; first from %s, last to %s", files.size(), files.size() == 1 ? "" : "s",
               bNewestFirst ? ", newest first" : "", first->strStart.c_str(), last->strEnd.c_str());
}

ListOutcome ListSpan(CQOR_INetClient* c, QOR_FILEPLAY* rec, const DeviceTarget& t, StepResult& r) {
    ListOutcome out;
    const char* pszList = SdkCall(
        r, "QOR_GetFileList", "NETSDK_Login and NETSDK_QueryRecordFile", kListLimitSeconds,
        [c, rec] { return c->QOR_GetFileList(rec); },
        [](const char* p) { return p == nullptr; });
    // Given up: the step says which call; nothing more is asked.
    if (!r.strGivenUp.empty()) return out;
    int anFrom[6] = {0}, anTo[6] = {0};
    ReadSpan(t, anFrom, anTo);
    const std::string strChannel = std::to_string(rec->nDvrChannel);
    if (pszList == nullptr) {
        if (rec->lLoginHandle <= 0) {
            out.strFailure = FailureText(r.sdkError, SdkRoad::kLogin,
                                         {Fmt("the recorder refused the file login, handle %d",
                                              static_cast<int>(rec->lLoginHandle)),
                                          "check --device, --user and the password file"});
            return out;
        }
        // Logged in, and no list: a refused query and an empty span look
        // alike to the host. The SDK's word on the plug-in's query tells
        // them apart, or else its answer to a query of qor-host's own.
        const Advice empty = {"no recordings in the span",
                              "another --date, --from/--to or --channel, or check the recorder's recording plan"};
        const Advice refused = {"the recorder refused the query of channel " + strChannel,
                                "check --channel against the recorder's channels, and the span"};
        const std::optional<SdkError>& word = r.sdkError;
        if (word && word->nCode != 0 && word->nCode != 0x80000018) {
            out.strFailure = FailureText(word, SdkRoad::kQuery, refused);
            return out;
        }
        SdkAnswer a = QuerySdk(r, rec->lLoginHandle, rec->nDvrChannel, rec->nQueryType, anFrom, anTo);
        if (a.bAsked && a.bOk && !a.entries.empty())
            out.strFailure = Fmt("the plug-in listed nothing, while the SDK answered %zu recording%s for the span; "
                                 "try: send this output to support",
                                 a.entries.size(), a.entries.size() == 1 ? "" : "s");
        else if (a.bAsked && !a.bOk)
            out.strFailure = FailureText(a.error, SdkRoad::kQuery, refused);
        else if (word && word->nCode == 0x80000018)
            out.strFailure = FailureText(word, SdkRoad::kQuery, empty);
        else
            out.strFailure = FailureText(std::nullopt, SdkRoad::kQuery, empty);  // the SDK says: no error, none
        return out;
    }
    out.strText = pszList;
    out.files = ParseFileList(out.strText);
    if (out.files.empty()) {
        out.strFailure = "the list holds no recording; try: send this output to support";
        return out;
    }
    out.bNewestFirst = out.files.size() > 1 && Before(out.files.back().anStart, out.files.front().anStart);
    out.strDetail = DescribeList(out.files, out.bNewestFirst);

    // The same span asked of the SDK: the plug-in passes on what it answered.
    const std::set<std::string> listed = Numbers(out.files);
    SdkAnswer same = QuerySdk(r, rec->lLoginHandle, rec->nDvrChannel, rec->nQueryType, anFrom, anTo);
    if (same.bAsked && same.bOk) {
        std::vector<std::string> missing;
        for (const ListedFile& f : same.entries)
            if (!listed.count(f.strNumber)) missing.push_back(f.strNumber);
        if (!missing.empty()) {
            out.strFailure = Fmt("the plug-in listed %zu of the %zu recordings the SDK answered for the span (not "
                                 "listed: %s); try: send this output to support",
                                 out.files.size(), same.entries.size(), JoinNumbers(missing).c_str());
            return out;
        }
    }

    // The rest of the span, past what was listed: an SDK that answers in
    // pages gives more there, which the host never sees.
    int anRestFrom[6], anRestTo[6];
    std::copy(anFrom, anFrom + 6, anRestFrom);
    std::copy(anTo, anTo + 6, anRestTo);
    if (out.bNewestFirst) {
        const ListedFile* oldest = &out.files.front();
        for (const ListedFile& f : out.files)
            if (Before(f.anStart, oldest->anStart)) oldest = &f;
        std::copy(oldest->anStart, oldest->anStart + 6, anRestTo);
    } else {
        const ListedFile* latest = &out.files.front();
        for (const ListedFile& f : out.files)
            if (Before(latest->anEnd, f.anEnd)) latest = &f;
        std::copy(latest->anEnd, latest->anEnd + 6, anRestFrom);
    }
    out.strRestFrom = ListTimeText(anRestFrom);
    out.strRestTo = ListTimeText(anRestTo);
    if (Before(anRestFrom, anRestTo)) {
        SdkAnswer rest = QuerySdk(r, rec->lLoginHandle, rec->nDvrChannel, rec->nQueryType, anRestFrom, anRestTo);
        for (const ListedFile& f : rest.entries)
            if (!listed.count(f.strNumber)) out.more.push_back(f);
    }
    if (!out.more.empty()) {
        bool bFullPage = out.more.size() >= out.files.size();
        out.strFailure =
            Fmt("the SDK answers in pages of %zu and the host sees only the first answer: %zu listed; asked again "
                "from %s to %s, the SDK gave %zu more%s; try: a shorter span (--from/--to) lists the rest; the "
                "plug-in asks the SDK once per list",
                out.files.size(), out.files.size(), (out.bNewestFirst ? "the span's start" : out.strRestFrom.c_str()),
                (out.bNewestFirst ? out.strRestTo.c_str() : "the span's end"), out.more.size(),
                bFullPage ? " (a full page: there may be more)" : "");
        return out;
    }
    out.bOk = true;
    return out;
}

}  // namespace qorhost
