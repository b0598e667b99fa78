#pragma once

namespace qvn {

// The program's version as it shows and compares it (version label, version check,
// environment report), and the product name its messages use.
inline constexpr const char *kProgramVersion = "2013.911.1";
inline constexpr const char *kProductName = "Qvn";

}  // namespace qvn
