// The check before every statement: the break, halt and printer echo requests, and the
// ends asked for from outside, taken where the run stands between two statements.
#pragma once

namespace vorak::services {

// Acts on the requests that are pending: an end from outside or the break ends the
// program, the printer echo switches, the halt waits for a key.
void takePendingRequests();

// The check before every statement: acts on a pending request; one look at a flag
// otherwise. It runs several times a line: the optimised builds with g++ put it in line
// across the layers at link time.
void statementCheck();

}  // namespace vorak::services
