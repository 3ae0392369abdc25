! brusselator.cmd - torv reads this file (as brusselatorN.cmd) when it starts a Brusselator
! plug-in in this directory. The line to T = 10 with the stiff method at the default bounds.
SET TITLE="Brusselator line"
DISPLAY A B ALPHA IALG CINT TSTOP
PREPARE T X(1) X(2) X(3) X(4)
OUTPUT T X(1) X(2) /NCIOUT=20
START
PRINT T X(1) X(2) X(3) X(4)
