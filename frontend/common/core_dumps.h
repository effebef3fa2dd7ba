// Keeping the program's memory, and with it the discovery key, out of core
// files.
#pragma once

namespace quillscan {

// Sets the core file size limit of the process to zero, the hard limit too,
// which only a privileged process can raise again; programs it starts
// inherit the limit. Called first thing in main: a crash then writes no
// core file, whatever limit the caller gave. False when the limit could not
// be set (the program goes on all the same).
//
// The process stays dumpable: marking it otherwise would also bar the
// desktop's portals (file dialogs, window settings), which ask each caller
// for its /proc/<pid>/root.
bool DisableCoreDumps();

}  // namespace quillscan
