// One include, named by the build (VORAK_TRIAL_HEADER) and compiled with the view of one
// room: tests/CMakeLists.txt builds it for each row of its room trials.
#include VORAK_TRIAL_HEADER
