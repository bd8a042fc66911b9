// The names of a prompt pair: a delivered screen file name.an- with its
// companion name.cf-, installed as veskN.ans and veskN.cfg.
#pragma once
#include <stdint.h>

#include "../platform/text.h"

// What the pass searches for.
extern const char kScreenPattern[];

// A name the search for screen files could have given on this host: a
// plain name that ends in ".an-", in any case.
bool IsScreenFileName(const Text255& name);
Text255 CompanionOf(const Text255& screen);
// extension is ".ans" or ".cfg".
Text255 NumberedName(int16_t PromptNumber, const char* extension);
