// HTK's text HMM definition language written: the files a model set is
// kept in (hmmdefs, macros) and a flat-start prototype (proto), with the
// keywords in upper case and every number as "%e" prints it (7 significant
// digits), one vector a line, as HTK's own tools write them. The text does
// not depend on the locale.
#pragma once

#include <cstddef>
#include <string>

#include "models/hmm.h"

namespace models {

// Every HMM of the set in order, each as
//   ~h "NAME" <BEGINHMM> <NUMSTATES> <STATE> [<NUMMIXES> <MIXTURE>...]
//   <MEAN> <VARIANCE> <GCONST> ... <TRANSP> <ENDHMM>
// with <NUMMIXES> and <MIXTURE> only for states of more than one component,
// and each Gaussian's gConst as held.
std::string hmmdefs_text(const ModelSet& set);

// The global options and the variance floor:
//   ~o <STREAMINFO> 1 n <VECSIZE> n<NULLD><KIND><DIAGC>
//   ~v "varFloor1" <VARIANCE> n ...
// the floor left out when the set holds none.
std::string macros_text(const ModelSet& set);

// The global options of set, then an HMM "proto" of states emitting states
// in the topology train makes (left to right, no skips, self-loops 0.6),
// each state one Gaussian of mean 0 and variance 1: the prototype that
// HTK's flat start fills with the data's global mean and variance.
std::string proto_text(const ModelSet& set, std::size_t states);

// name in double quotes, with a backslash before every '"' and '\', as HTK
// reads quoted strings back.
std::string quoted_name(const std::string& name);

}  // namespace models
