// Reads the tracer out of the text of /proc/<pid>/status. Pure parsing, no
// OS calls, so that the rules are testable on any platform.
#ifndef KTBASE_PLATFORM_TRACER_PID_H
#define KTBASE_PLATFORM_TRACER_PID_H

#include <string_view>

namespace kt::os {

// The process id after "TracerPid:" at the start of a line, or 0 when the
// field is missing or does not hold a decimal number.
long ParseTracerPid(std::string_view status);

}  // namespace kt::os

#endif  // KTBASE_PLATFORM_TRACER_PID_H
