// qor4_eval as the tests that run it see it: the program built beside them, and the header of
// the DET file as a reader of the file expects it.
#pragma once

#include <string>

namespace qor4::eval {

inline const std::string kProgram = QOR4_EVAL_PROGRAM;
inline const std::string kDetHeader =
    "threshold\tfalse_matches\tnon_mated\tfalse_non_matches\tmated\n";

}  // namespace qor4::eval
