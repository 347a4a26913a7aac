/*
 * Holds the help text of the three commands, one function each. Adjacent string literals are
 * joined at compile time, so every function returns a view of static storage that stays valid for
 * the whole run and needs no allocation. Nothing is computed from the options themselves: defaults
 * and ranges are spelled out in the text, so a change to an option has to be repeated here by
 * hand.
 */
#include "eval/usage_texts.h"

namespace qor4::eval {

// The synopsis shows --subject and --labels as alternatives, matching make_subject_rule, which
// refuses both together.
std::string_view plan_usage() {
  // Only \n ends a printed line, not the end of a literal: the pieces ending in --labels and
  // starting with FILE] print side by side, and the space between them must stay inside one of the
  // literals.
  return "usage: qor4_eval plan --images DIR --templates DIR --config FILE --log FILE\n"
         "                      [--pairs all|mated|mated+N] [--seed S] [--subject RE | --labels "
         "FILE]\n"
         "Writes the manifest for qor4_batch on standard output: every image of DIR (*.tif and\n"
         "*.tiff, walked recursively) enrolled once, then the matchings --pairs asks for. Its\n"
         "first line is this command line, read back by report --manifest.\n"
         "  --images DIR     the images; by default an image's subject is the name of the last\n"
         "                   folder in its path\n"
         "  --templates DIR  where the templates go (folders made as needed)\n"
         "  --config FILE    the configuration every line names\n"
         "  --log FILE       the result log every line names (qor4_batch appends to it)\n"
         "  --pairs P        all (every image against every template, the default), mated\n"
         "                   (same subject only), mated+N (and N drawn non-mated each)\n"
         "  --seed S         the draw of mated+N (0 to 2^64-1, default 0)\n"
         "  --subject RE     the subject is the first group of the POSIX extended regular\n"
         "                   expression RE searched in the path; no match, no subject\n"
         "  --labels FILE    the subjects from a file of PATH<TAB>SUBJECT lines\n"
         "  -h, --help       this text\n"
         "Warnings (standard error, exit 0): one subject only, images directly in DIR, a log\n"
         "that already holds lines. See qor4_eval(1).\n";
}

// Several options share one description that runs across two rows, such as --manifest with
// --statuses and --bootstrap with --seed. A row inserted between such a pair would cut its
// sentence in half.
std::string_view report_usage() {
  // The brackets carry meaning: --manifest and --statuses sit in one pair because they go
  // together, while --seed is nested inside --bootstrap and --at-fmr inside --subjects because
  // each refines the outer option.
  return "usage: qor4_eval report [--subject RE | --labels FILE] [--manifest M --statuses S]\n"
         "                        [--det FILE] [--json FILE] [--html FILE] [--label NAME]\n"
         "                        [--scores FILE] [--confidence C] [--bootstrap B [--seed S]]\n"
         "                        [--subjects FILE [--at-fmr F]] [--threads N] LOG...\n"
         "Counts result logs (- for standard input) into error rates and prints the summary.\n"
         "  --subject RE     the subject rule (as plan's); with --manifest, taken from the\n"
         "  --labels FILE    manifest's first line when none is given\n"
         "  --manifest M     the manifest the logs were written by: its enrolments and\n"
         "  --statuses S     matchings with qor4_batch's statuses give the generalized rates\n"
         "  --det FILE       the DET rows as TSV\n"
         "  --json FILE      the summary and the run's record as JSON\n"
         "  --html FILE      one self-contained page: figures, DET plot, histograms, run record\n"
         "  --label NAME     the curve's name on the page (default: the first log's name)\n"
         "  --scores FILE    one TSV row per matching line read: probe, template,\n"
         "                   template_image, probe_subject, template_subject, class, score\n"
         "  --confidence C   the level of every interval (default 0.95, at most 6 decimals)\n"
         "  --bootstrap B    B replicates of the subject bootstrap: intervals of the EER and\n"
         "  --seed S         of FNMR at FMR, reproducible from seed S (0 to 2^64-1, default 0)\n"
         "  --subjects FILE  one TSV row per subject: its comparisons and errors at the\n"
         "  --at-fmr F       threshold of FNMR at FMR <= F (1e-1 to 1e-6, default 1e-3)\n"
         "  --threads N      threads that count (1 to 1024, default one per core)\n"
         "  -h, --help       this text\n"
         "See qor4_eval(1).\n";
}

std::string_view det_usage() {
  return "usage: qor4_eval det --html OUT.html [--label NAME] DET.tsv [[--label NAME] DET.tsv "
         "...]\n"
         "Draws the DET files of earlier reports on one page, one curve each.\n"
         "  --html OUT.html  the page to write\n"
         "  --label NAME     the name of the DET file after it (default: its path)\n"
         "  -h, --help       this text\n"
         "See qor4_eval(1).\n";
}

}  // namespace qor4::eval
