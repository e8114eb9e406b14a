#pragma once
// The parts of the program that live above the application shell and that
// the shell shows: the main window's three pages and the about box's
// self-update. The program registers them once at start-up, before it
// builds the main window.

void registerProgramParts();
