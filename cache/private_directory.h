// Whether a directory is this user's alone: the security boundary of the
// cache. A warm start runs code from a directory that an earlier run left, so
// that directory must be one that nobody but this user (and the system's own
// accounts, which can change anything anyway) could have written.
#pragma once

#include <windows.h>

// Whether `descriptor` (with its owner and DACL) makes a directory private to
// the user of this process: its owner is that user (or the owner that this
// user's new objects get), and its DACL grants no other account any right to
// change it or what lies in it. The accounts trusted beside the user are
// LocalSystem and the Administrators group. A missing (NULL) DACL grants
// everyone everything. An allow entry of a kind whose account cannot be read
// here counts as another account's.
bool is_private_descriptor(PSECURITY_DESCRIPTOR descriptor);

// The same for an explicit owner and DACL, with the user and the default
// owner given (a test can pass other accounts).
bool is_private_to(PSID owner, const ACL* dacl, PSID user, PSID default_owner);
