set total to 0
repeat with i from 1 to 10 by 2
  set total to total + i
end repeat
repeat 3 times
  set total to total - 1
end repeat
repeat while total > 20
  set total to total - 5
end repeat
repeat with x in {1, 2, 3}
  if x = 2 then exit repeat
end repeat
try
  error "boom" number 1200
on error msg number num
  log msg & num
end try
on twice(v)
  return v * 2
end twice
return twice(total)
