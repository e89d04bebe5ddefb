// HTK's text HMM definition language read: what hmm_writer.h writes, and
// what HTK's tools write back and take by hand.
//
// Accepted: keywords in any case, with or without white space before "<";
// global options (~o, or inside <BEGINHMM>) in any of the files, repeated
// as long as they agree: <STREAMINFO> 1 n, <VECSIZE>, <HMMSETID>, a
// parameter kind such as <USER> or <MFCC_E_D>, <NULLD>, <DIAGC>; the macros
// ~h (an HMM), ~v (variances; "varFloor1" is the variance floor), ~u
// (means), ~t (transition matrices), ~s (states), ~m (mixture components),
// defined once each and then used by name; an HMM without ~h, named after
// its file; <NUMMIXES> absent meaning 1; <MIXTURE> k w for each component,
// components missing from 1..<NUMMIXES> left out; <GCONST> absent computed
// from the variances; <STREAM> 1, <SWEIGHTS> 1 w and <RCLASS> n, which
// change nothing here; <DURATION> vectors, skipped.
//
// Refused, with "FILE: line N: reason": any other keyword or macro, a
// covariance kind other than <DIAGC>, a duration kind other than <NULLD>,
// more than one stream, vectors whose sizes disagree with <VECSIZE> or each
// other, a number that does not parse, is not finite, a variance not above
// 0, a weight or transition probability outside 0..1, a state defined
// twice or missing, an unknown or twice-defined macro, an HMM defined
// twice, and an HMM whose entry state leads to no emitting state.
//
// Shared macros are copied into every HMM that uses them: the set read
// holds plain values, and writes back without the sharing.
#pragma once

#include <string>
#include <vector>

#include "htk/error.h"
#include "models/hmm.h"

namespace models {

// Reads the files at paths in order (macros before the HMMs that use them)
// into *set, which is cleared first. set->parmKind is left empty when no
// file names a parameter kind, set->vecSize comes from the options or else
// the first vector. False at the first fault, with "PATH: line N: ..." in
// *err (kMalformed; kLimit past the bounds on what one set may hold; the
// codes of htk::open_regular and kSystem where a file cannot be opened or
// read); *set is then unspecified.
bool read_model_files(const std::vector<std::string>& paths, ModelSet* set, htk::Error* err);

// Reads the models of a MODELS folder as the recognisers take them:
// dir/macros when it is there, then dir/hmmdefs. Also refused: files that
// hold no HMM ("DIR/hmmdefs: holds no HMM", kMalformed).
bool read_models_folder(const std::string& dir, ModelSet* set, htk::Error* err);

// The same for text held in memory, named name in messages and as the HMM
// of a definition without ~h.
bool read_model_text(const std::string& text, const std::string& name, ModelSet* set,
                     htk::Error* err);

}  // namespace models
