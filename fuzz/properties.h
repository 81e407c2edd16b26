// The properties that the fuzz targets check on every input, shared by the libFuzzer
// targets (clang) and by the replay of kept inputs in the test suite (g++ with the
// sanitizers). Each check answers what the input broke, or an empty text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorak::fuzz {

// The three readers and shapers under test.
enum class Target { readLine, readItem, shapeFileName };

// The name of a target's directory under fuzz/corpus and of its fuzz program.
std::string_view targetName(Target target);

// The input of either reader: its first byte is the number of read sizes that follow,
// two bytes each (high byte first, 1 to 512 as the value modulo 512 plus 1); the rest is
// the file. Its reads deliver those sizes one a call in turn, over and over, so that a
// block may come short anywhere before the end; with none, every read a whole block.

// The file as the line reader sees it: its lines and their terminators give back every
// byte in front of the first 1Ah (NULs aside), no line passes the read limit, a line
// over it raises 5, the end raises 62, the input's reads give the same lines as whole
// blocks, and a line read into one TextLine stays as it was through the end test after
// it, up to the next read, and through a failed read.
std::string checkLineReader(std::string_view input);

// The file as the item reader sees it: values are drawn from the input in order, none
// passes the read limit or holds a NUL, every read consumes, the input's reads give the
// same items as whole blocks, and on a file of plain lines the items are the lines
// without their blanks.
std::string checkItemReader(std::string_view input);

// The first byte picks the current directory, the rest is the name: a shaped name is an
// absolute path of at most 129 characters whose components obey the 8.3 and character
// rules, shaping it again changes nothing, a relative name lies in the current
// directory, and any refusal is 64.
std::string checkNameShaping(std::string_view input);

// Runs the check of `target` on `input`.
std::string check(Target target, std::string_view input);

// Inputs at the read limit, at the block edges (in whole blocks and in short reads) and
// at the name limits, with a name each.
std::vector<std::pair<std::string, std::string>> limitSeeds(Target target);

}  // namespace vorak::fuzz
