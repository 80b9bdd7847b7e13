#pragma once

#include "foundation/StringClass.h"

// The path with every byte other than an ASCII letter or digit and / \ . _
// written as % and two upper-case hexadecimal digits, so that any store name
// can stand in a URL.
StringClass EscapeUrlPath(const char* path);

// A repository URL as typed, with only the bytes that may not stand in a URL
// at all (space, control bytes, bytes from 0x80 up, and " < > \ ^ ` { | })
// encoded the same way. Everything else, '%' included, is kept, so that an
// address the user already encoded reaches the server unchanged.
StringClass EscapeUrlBase(const char* url);

// The URL as typed, but with the password of its user information
// ("scheme://user:password@host") shown as ***, so that a message does not
// repeat it on the screen or in a log.
StringClass WithoutPassword(const char* url);
