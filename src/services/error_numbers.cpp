#include "services/error_numbers.h"

#include <array>
#include <optional>

namespace vorak::services {
namespace {

using platform::Status;

// One row: a request (none: every request) and an answer of the system, and the error
// it raises. The first row that matches holds, so the critical device errors, which
// stand for every request, come first.
struct Row {
  std::optional<FileRequest> request;
  Status status;
  int number;
};

constexpr auto any = std::nullopt;

constexpr std::array rows{
    // Critical device errors, for an answer to any request.
    Row{any, Status::writeProtected, 70},
    Row{any, Status::notReady, 71},
    Row{any, Status::deviceIoError, 57},
    // A refused open of an existing file (also the open after a creation, where a missing
    // file and every other refusal are settled by the caller). No descriptor left is a
    // lack of handles for input as for output: a file that is there is not "not found".
    Row{FileRequest::openInput, Status::pathNotFound, 76},
    Row{FileRequest::openInput, Status::fileNotFound, 53},
    Row{FileRequest::openInput, Status::sharingViolation, 70},
    Row{FileRequest::openInput, Status::lockViolation, 70},
    Row{FileRequest::openInput, Status::accessDenied, 75},
    Row{FileRequest::openInput, Status::noDirectoryEntry, 75},
    Row{FileRequest::openInput, Status::notRegularFile, 75},
    Row{FileRequest::openInput, Status::noFreeHandle, 67},
    Row{FileRequest::openOutput, Status::pathNotFound, 76},
    Row{FileRequest::openOutput, Status::fileNotFound, 53},
    Row{FileRequest::openOutput, Status::sharingViolation, 70},
    Row{FileRequest::openOutput, Status::lockViolation, 70},
    Row{FileRequest::openOutput, Status::accessDenied, 75},
    Row{FileRequest::openOutput, Status::noDirectoryEntry, 75},
    Row{FileRequest::openOutput, Status::notRegularFile, 75},
    // A refused create.
    Row{FileRequest::create, Status::noDirectoryEntry, 67},
    Row{FileRequest::create, Status::accessDenied, 75},
    Row{FileRequest::create, Status::sharingViolation, 75},
    Row{FileRequest::create, Status::lockViolation, 75},
    Row{FileRequest::create, Status::notRegularFile, 75},
    Row{FileRequest::create, Status::fileNotFound, 53},
    // A refused open after the creation.
    Row{FileRequest::reopen, Status::sharingViolation, 70},
    Row{FileRequest::reopen, Status::lockViolation, 70},
    Row{FileRequest::reopen, Status::accessDenied, 75},
    Row{FileRequest::reopen, Status::noDirectoryEntry, 75},
    Row{FileRequest::reopen, Status::notRegularFile, 75},
    Row{FileRequest::reopen, Status::fileNotFound, 53},
    // A refused read, write, cut or close of an open file.
    Row{FileRequest::transfer, Status::sharingViolation, 70},
    Row{FileRequest::transfer, Status::lockViolation, 70},
    Row{FileRequest::transfer, Status::diskFull, 61},
    // The copy check: a file that another program holds is refused as the channels refuse
    // it, no descriptor left is too many files.
    Row{FileRequest::look, Status::sharingViolation, 70},
    Row{FileRequest::look, Status::lockViolation, 70},
    Row{FileRequest::look, Status::noFreeHandle, 67},
};

// The error of any other answer, by request.
constexpr int otherwise(FileRequest request) {
  switch (request) {
    case FileRequest::openInput:
      return 53;
    case FileRequest::openOutput:
    case FileRequest::create:
    case FileRequest::reopen:
      return 67;
    case FileRequest::transfer:
    case FileRequest::look:
      return 75;
  }
  return 75;
}

}  // namespace

int errorNumberFor(FileRequest request, Status status) {
  for (const Row& row : rows) {
    if (row.status == status && (!row.request || *row.request == request)) return row.number;
  }
  return otherwise(request);
}

std::string withReason(std::string words, const Status& status) {
  std::string reason = status.addedReason();
  // The system words a lock as "Resource temporarily unavailable", or not at all.
  if (reason.empty() && status == Status::lockViolation) reason = "another program holds it locked";
  if (reason.empty()) return words;
  if (words.empty()) return reason;
  return words + ": " + reason;
}

}  // namespace vorak::services
