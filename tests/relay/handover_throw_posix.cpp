// The simulated play SDK throws from its own PLAYSDK_InputData: a C++
// exception unwinds from the shared library into this program.
#include "handover_throw.h"

#include "playsdk/playsdk_control.h"

namespace relaytest {

bool ThrowFromNextHandOver() {
    SimPlay_ThrowNext("PLAYSDK_InputData");
    return true;
}

}  // namespace relaytest
