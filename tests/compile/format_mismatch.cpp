// Must draw a format warning: the argument does not match its directive.
#include "ktbase.h"

void SendsAMismatchedArgument() { Msg("%s", 42); }
