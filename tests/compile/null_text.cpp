// Must draw a warning for each text that may not be null.
#include "ktbase.h"

void SendsNullTexts() {
  Msg(nullptr);
  GrpWarning("net", 1, nullptr);
}
