// The run-wide state of a scan and the walk over the tree below "data".
#pragma once

#include <array>
#include <string>

#include "report/stream.h"

// Directories are listed at depths 0 ("data") to 24.
inline constexpr int depth_limit = 25;

extern report::report_stream pixel_report;
extern report::report_stream act_report;

// Slot d holds the capitalised name of the directory listed at depth d; slots
// 0 to the current depth are valid. Names are kept whole, however long.
extern std::array<std::string, depth_limit> dir_stack;

// Walks the working directory, whose listed name is `name`, at `depth`: every
// DT1 entry first, in listing order, then each sub-directory depth first.
// The working directory is the same one again when it returns.
void scan_directory(int depth, const char* name);
