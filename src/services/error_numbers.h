// The one table from a refusal of the system to the run-time error it raises.
#pragma once

#include <string>

#include "platform/os.h"

namespace vorak {

// What was asked of the system when it refused.
enum class FileRequest {
  openInput,   // open an existing file for input
  openOutput,  // open an existing file for output (the first try of an output open)
  create,      // create a file for output, or close the handle of the new file
  reopen,      // open the new file again after its creation
  transfer,    // read, write, cut or close an open file
  look,        // look at a file, or read it, for the copy check
};

// The error number for `status`, the answer to `request`.
int errorNumberFor(FileRequest request, platform::Status status);

// `words` followed by the system's reason for `status` ("WORDS: Permission denied"), the
// reason alone when `words` is empty, and `words` alone when the system gave none or
// only one that the error's kind says already (Status::addedReason).
std::string withReason(std::string words, const platform::Status& status);

}  // namespace vorak
