// The window's pictures, drawn in code so that they stay sharp and share one
// style: the toolbar's 32-pixel images (with their disabled look) and the
// job list's 16-pixel state images, whose last one is also the icon of the
// program and of the notification area.
#pragma once

#include <QIcon>
#include <QPixmap>

// Toolbar images: 0 add drawings, 1 add folder, 2 paste, 3 continue, 4 pause.
enum { kImgAddDwg = 0, kImgAddDir = 1, kImgPaste = 2, kImgContinue = 3, kImgPause = 4, kToolbarImageCount = 5 };
// State images: 0..6 the display states of a job, 7 the program.
enum { kStateImageCount = 8, kImgProgram = 7 };

// The toolbar image with its normal and disabled pictures, 32 by 32.
QIcon ToolbarIcon(int index);
// The state image, 16 by 16; a null pixmap outside 0..7.
QPixmap StateImage(int index);
// A transparent picture of a state image's size.
QPixmap BlankStateImage();
// The program's icon in the sizes a desktop asks for.
QIcon ProgramIcon();
