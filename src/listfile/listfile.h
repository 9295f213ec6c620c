// List files: the user list file writer, the spill files written when memory
// runs short, and their merge into the output file.
//
// A user list file holds one line per entry: the surname-first name
// left-justified in 40 columns, the address right-justified in the next 20,
// CR LF.  Lines ascend in case-blind order of the names.
#pragma once

#include <string>
#include <string_view>

namespace talvens {

// Length of a list line without its line end, and of the merge key.
inline constexpr std::size_t LIST_LINE_LENGTH = 60;
inline constexpr std::size_t MERGE_KEY_LENGTH = 36;
inline constexpr std::size_t STREAM_BUFFER_SIZE = 16384;

// Writes the whole list to `filename` and empties the store.
void write_file(std::string_view filename);

// Spills the list to the next spill file.
void write_temp();
// The next spill name, "$talven$.%03X" of one above the highest in use.
void make_temp_filename(std::string& filename);
// The number in a spill file name's extension, or -1 when it has none.
int spill_number(std::string_view name);

// Allocates a reader's work buffer.  When that fails, prints `notice`,
// spills the list to free its memory and tries once more; null when the
// second attempt fails too.
void* alloc_after_spill(std::size_t size, const char* notice);

// Merges every spill file into `filename` and removes them.
void merge_temps(std::string_view filename);
void combine_files(std::string_view filenm_1, std::string_view filenm_2,
                   std::string_view filenm_out);
void copyfile(std::string_view file_in, std::string_view file_out);

}  // namespace talvens
