// printf-style formatting for messages, byte for byte what the C library's
// vsnprintf gives. The conversions that diagnostics use most (integers,
// characters, strings, doubles) are formatted here, without the C library's
// per-call set-up; any format that holds something else goes whole to
// vsnprintf.
//
// No allocation, no lock; of the OS only the locale's decimal point.
#ifndef KTBASE_DBG_FORMAT_H
#define KTBASE_DBG_FORMAT_H

#include <cstdarg>
#include <cstddef>

#include "ktbase.h"

namespace kt {

// vsnprintf's contract: writes at most `room` bytes including the NUL
// (nothing when `room` is 0), returns the length the whole text would have,
// or a negative value where vsnprintf fails. The room's bytes past the NUL
// are scratch: they may be written.
int FormatV(char* out, std::size_t room, const char* format, va_list args) KTBASE_PRINTF(3, 0);

// The fast path alone: false where the format needs vsnprintf. The caller's
// va_list is untouched then, and `out` may hold the start of the text,
// which vsnprintf writes over.
bool FastFormatV(char* out, std::size_t room, const char* format, va_list args, int& length)
    KTBASE_PRINTF(3, 0);

// Formats are read once into programs kept by address (see format.cpp).
// For tests: forgets them all, so that the next message of each format
// reads it anew. Only while no other thread formats.
void ForgetFormatPrograms();

}  // namespace kt

#endif  // KTBASE_DBG_FORMAT_H
