/*
 * Takes the field only at the start of a line, and its digits only if they run to the line's end;
 * anything else gives 0.
 */
#include "platform/tracer_pid.h"

namespace kt::os {

long ParseTracerPid(std::string_view status) {
  constexpr std::string_view kField = "TracerPid:";
  std::size_t at = 0;
  for (;;) {
    at = status.find(kField, at);
    if (at == std::string_view::npos) return 0;
    if (at == 0 || status[at - 1] == '\n') break;
    at += kField.size();
  }
  std::size_t i = at + kField.size();
  while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
  long pid = 0;
  std::size_t digits = 0;
  for (; i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i, ++digits) {
    // Tested before multiplying, so pid never passes 999999999 and fits a 32-bit long.
    if (pid > 99999999) return 0;  // no pid is that long: not the field we know
    pid = pid * 10 + (status[i] - '0');
  }
  if (digits == 0) return 0;
  // Digits may end the text, but "12x" gives 0.
  if (i < status.size() && status[i] != '\n') return 0;
  return pid;
}

}  // namespace kt::os
