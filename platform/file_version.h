// Version information of program files other than the running one.
//
// A file carries a version when it contains the text
//   "@(#)VexdrawFileVersion " followed by four decimal numbers (0..65535)
//   joined by ".", then a byte that is not a digit or "." (or the file's end).
// The first such text in the file counts; a marker with a malformed number
// is passed over. Programs embed it with VEXDRAW_FILE_VERSION_MARKER. This
// stands in for the version resource of Windows program files.
#pragma once

#include "platform/system.h"

#include <string>

// The marker text for version v ("1.0.0.13"), as a string literal.
#define VEXDRAW_FILE_VERSION_MARKER(v) "@(#)VexdrawFileVersion " v

// Embeds the marker in a program file: use once at namespace scope.
#define VEXDRAW_EMBED_FILE_VERSION(v)                                                                         \
    [[gnu::used]] static const char kVexdrawEmbeddedFileVersion[] = VEXDRAW_FILE_VERSION_MARKER(v)

// The version a file carries; all zero when it carries none, cannot be read
// or does not exist. Never fails.
TFileVersion ReadFileVersion(const std::string& fileName);
