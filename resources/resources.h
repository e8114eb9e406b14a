#pragma once
// Registers the program's resource bundles (icons, style sheets, the
// default assay calibration). Safe to call more than once.
void vvInitResources();
