! hires.cmd - torv reads this file when it starts the hires plug-in in this directory.
! The HIRES kinetics to T = 321.8122 with the stiff method.
SET TITLE="HIRES photomorphogenesis"
DISPLAY K IALG CINT TSTOP
PREPARE T Y1 Y2 Y3 Y4 Y5 Y6 Y7 Y8
OUTPUT T Y1 Y6 Y7 Y8 /NCIOUT=20
START
