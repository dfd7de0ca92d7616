set l to {1, 2.5, "three", {4}, {a:1, b:"c"}}
set end of l to 6
set r to {name:"x", count:3}
set t to (item 3 of l) & " " & (count of l) as text
set n to (10 div 3) + (10 mod 3) * 2 ^ 3 - -1
if t contains "three" and n > 2 then set t to t & "!"
return {l, r, t, n, (items 2 thru 3 of l), (reverse of {1, 2})}
