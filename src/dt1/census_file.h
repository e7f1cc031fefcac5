// The census of one DT1 entry of the working directory, with its output.
#pragma once

// Names the file on standard error, writes its record (tree path and body,
// but not the final line feed) to the pixel-count report, and its line to
// the act-colour report when it uses act-dependent colours. Any failure with
// the file is reported in its record.
void census_file(int depth, const char* name);
