#pragma once
// One line of a workspace's time grid (Workspace::grid).

#include <QString>

struct GridLine {
    double location = 0;  // seconds on the workspace's time line
    bool major = false;
    QString label;        // null for none

    bool operator==(const GridLine&) const = default;
};
