#pragma once

// The per-user settings the host's utility library keeps, where the host product records
// where its solvers are. A key path "Software\A\B\C" under the current user is the file
// <config>/A/B/C.conf, <config> being $XDG_CONFIG_HOME (an absolute path) or else
// $HOME/.config; the file holds one "name=value" per line.

#include <cstddef>
#include <cstdio>

namespace Varnkey {

enum RootKey { HKEY_CURRENT_USER };

struct Key {
    FILE* file = nullptr;
};

// 0 when the settings file of the key could be opened for reading; flag is kept for the
// callers' sake and changes nothing.
unsigned long OpenKey(RootKey root, const char* key_path, Key* key, int flag);
// 0 when the value exists and fits the buffer with its terminator; the buffer then holds
// the value as written (blanks included, the line end left off).
unsigned long Read(Key key, const char* value_name, char* buffer, size_t buffer_size);
void CloseKey(Key key);

} // namespace Varnkey
