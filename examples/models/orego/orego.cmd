! orego.cmd - torv reads this file when it starts the orego plug-in in this directory.
! The Oregonator over 360 time units with the stiff method; the relative bounds follow the
! present values, for Y1 and Y2 sweep several decades.
SET TITLE="Oregonator"
SET ECSITG=.T.
XERROR Y1=1E-6 Y2=1E-6 Y3=1E-6
MERROR Y1=1E-6 Y2=1E-6 Y3=1E-6
DISPLAY S W Q IALG CINT TSTOP
PREPARE T Y1 Y2 Y3
OUTPUT T Y1 Y2 Y3 /NCIOUT=30
START
