#include "cli/member_table.h"

#include "text_format.h"

using text::Format;
using text::Grouped;
using text::Percent;

std::string MemberTableText(const MemberSizes (&members)[INSTALL_FILE_COUNT]) {
  std::string text = Format("   #  %-16s %13s %13s %7s\n", "file", "size", "coded", "ratio");
  uint64_t totalSize = 0, totalCoded = 0;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSizes& m = members[k];
    totalSize += m.size;
    totalCoded += m.coded;
    text += Format("  %2d  %-16s %13s %13s %6.1f%%\n", k, InstallFileTable[k], Grouped(m.size).c_str(),
                   Grouped(m.coded).c_str(), Percent(m.coded, m.size));
  }
  text += Format("      %-16s %13s %13s %6.1f%%\n\n", "total", Grouped(totalSize).c_str(), Grouped(totalCoded).c_str(),
                 Percent(totalCoded, totalSize));
  return text;
}
