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

#include <string>
#include <string_view>

namespace velmo::fuzz {

// The target's function over one input.
void one(std::string_view data);

// Stops the process with a message naming the property when `holds` is false.
void check(bool holds, std::string_view property, std::string_view detail = {});

// For targets that go through the program's own file loaders: a folder of this process's own
// in /dev/shm (else in the temporary folder), made on first use and removed with everything in it when the
// process ends. The name is a folder of it ("" for itself), made when missing.
std::string scratch(std::string_view name = {});
// Replaces the file's content with the bytes; stops the run when it cannot.
void write_file(const std::string& path, std::string_view bytes);
// Removes everything inside the folder, which stays.
void empty_folder(const std::string& path);

}  // namespace velmo::fuzz
