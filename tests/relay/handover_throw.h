// Makes the relay's next hand-over of a block to the play SDK throw a C++
// exception, as a play SDK's PLAYSDK_InputData may (handover_throw_posix.cpp,
// handover_throw_win32.cpp).
#pragma once

namespace relaytest {

// The next PLAYSDK_InputData call of this program's relay threads throws
// instead of handing its block over. False when that cannot be arranged.
bool ThrowFromNextHandOver();

}  // namespace relaytest
