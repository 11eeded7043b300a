// The module's life as the roof orders it: the objects the host holds, and
// the end of everything the plug-in started when the host lets go of the
// last of them (module_lifetime.cpp).
#pragma once

// An object of the plug-in class was made (constructor, copy constructor).
void QOR_ObjectMade();
// An object is going (destructor, slot-0 release); when it was the last
// one, everything the plug-in started is ended before this returns.
void QOR_ObjectGone();
// Objects made and not gone.
int QOR_LiveObjects();

// Ends everything the plug-in started and the host has not stopped: the
// relays and their receive threads (waited for until they have left the
// system), the device SDK's live views, talks, playbacks and downloads and
// the play SDK's local-file playbacks (stopped through their SDKs, so that
// no SDK calls back afterwards), then gives the sockets layer back. Runs on
// a host's thread, never inside the loader's lock; afterwards no thread of
// the plug-in holds the module, and the host's FreeLibrary unmaps it.
void QOR_EndEverything();
