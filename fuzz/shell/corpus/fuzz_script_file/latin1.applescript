set x to "café"
