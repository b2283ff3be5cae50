// What every fuzz target shares: the one function a target defines, which must return normally
// for any bytes, and the check that stops the run when a property that must hold does not.
//
// Each target is built twice: with clang and -DVELMO_FUZZ=ON as a libFuzzer program
// (scripts/fuzz), and otherwise as a program that replays the files and folders named on its
// command line (its test replays fuzz/corpus/<target>/). Either way every input runs on a stack of
// 512 KiB, the default of a secondary thread on macOS, so that a recursion too deep for such a
// thread is a crash here too: the replay runs each input on a thread of that size, and
// scripts/fuzz limits the main thread's stack to it.
#pragma once

#include <string_view>

namespace velmo::fuzz {

// The target's function over one input.
void one(std::string_view data);

// Stops the process with a message naming the property when `holds` is false.
void check(bool holds, std::string_view property, std::string_view detail = {});

}  // namespace velmo::fuzz
