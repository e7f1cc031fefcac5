// The census of one DT1 entry, from opening it to the text of its record.
#pragma once

#include <cstdint>

#include "dt1/census.h"
#include "load_file.h"
#include "platform.h"
#include "report/ordered_writer.h"

// What a thread that counts files holds for itself, reused from file to file.
struct census_worker {
    file_loader loader;
    dt1::palette_counts pixel_counts;
};

// Opens the file at `place`, counts it, and completes its record: `out`
// arrives with the console line and the tree path that starts the record;
// the census appends the record's body (counts, or the error that stopped
// it) and, when the file uses act-dependent colours, its act-colour line.
// Any failure with the file is reported in its record.
void census_file(census_worker& worker, const platform::file_place& place, report::record& out);
