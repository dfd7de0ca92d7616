#pragma once
// How an error reads: one sentence from what failed and why.

#include "project/core/QBLError.h"

// An action ("X could not be read") and a reason (a clause: "the file is
// too large") as "X could not be read because the file is too large.". A
// reason alone reads as its own sentence.
QString qblErrorSentence(const QString& action, const QString& reason);

// The same error with `action` saying what failed when it was made without
// one (deep in a job, which knows the file); else the error itself.
QBLErrorRef qblErrorWithAction(const QBLErrorRef& error, const QString& action);
