// The host's time text, as the recorded-file and relay roads both read it
// from a file-play record.
#pragma once

namespace qor::base {

// A time as the host writes it: "Y-M-D-h-m-s".
struct HOST_TIME {
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
};

// Reads the numbers of a "Y-M-D-h-m-s" text with the C library's rules
// (leading white space, an optional sign, digits); numbers the text does not
// give, and all of them for a null text, stay 0.
HOST_TIME ParseHostTime(const char* pszText);

}  // namespace qor::base
