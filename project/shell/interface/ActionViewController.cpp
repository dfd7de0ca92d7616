/*
 * Registers the base class of action sheets by name, as a kind of ViewController.
 */
#include "project/shell/interface/ActionViewController.h"

QBL_REGISTER_CLASS(ActionViewController, ViewController);
