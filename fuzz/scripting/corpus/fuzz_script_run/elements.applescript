tell document 1
  tell workspace 1
    set names to name of layers whose location > 5
    set first_label to label 1 of layer 1
    get every label of layer 1 whose type is "region"
    set c to count of channels of last layer
    get middle layer
    get layers 1 thru 2
    exists layer 9
  end tell
  make new workspace with properties {name:"New"}
  duplicate workspace 1
  delete workspace 3
end tell
