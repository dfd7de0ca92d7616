error "no" number -2700
