get name of layer 1 of workspace 1 of document 1
set name of layer 2 of workspace 1 of document 1 to "Vocals"
set x to location of every layer of current workspace of document 1
count layers of workspace 1 of front document
