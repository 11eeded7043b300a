// The plug-in's life inside the MSVC-ABI test host, as hosts live it: loaded,
// used, released and unloaded with its work still running, and loaded and
// unloaded thousands of times (msvc_host_lifecycle.cpp). Each prints a FAIL
// line per failed check and returns the program's exit code.
#pragma once

// ROUNDS rounds of: load, 36 relays (32 live, 4 file playbacks), a device
// live view, talk, playback, download and a local-file playback, all left
// running against servers that never hang up; then the release through
// slot 0 (after QOR_Cleanup in every other round) and FreeLibrary. Each
// round: the module is unmapped within 2 s, the servers' connections are
// closed, the SDKs run nothing, the process's threads and handles are back,
// and no text of the host library is left alive.
int RunUnloadRounds(int nRounds);

// N loads and unloads of the plug-in and its simulated SDKs, each with a
// relay, a device login and a live view left running at the release: the
// next free TLS index, the free TLS indexes, the threads, the handles, the
// heaps' busy blocks (all heaps) and the committed memory are the same after
// the last cycle as after the tenth.
int RunLoadCycles(int nCycles);

// A host that unloads while it still holds its object, never released: what
// runs goes on, and the module stays mapped while code of it may run. First
// live relays alone: FreeLibrary leaves the module mapped and the relays
// drawing; when their server goes, the receive threads end and the module
// goes with the last of them. Then a device playback alone: the module stays
// mapped while the device SDK goes on calling the playback's position
// callback (unmapped, the next callback would fault).
int RunUnloadWithoutRelease();
