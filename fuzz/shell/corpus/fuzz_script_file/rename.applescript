tell application "Sonavel"
set name of workspace 1 of document 1 to "Renamed ✓"
end tell
