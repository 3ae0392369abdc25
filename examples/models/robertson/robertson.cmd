! robertson.cmd - torv reads this file when it starts the robertson plug-in in this directory.
! Robertson's kinetics to T = 40 with the stiff method, bounds fit for Y2 (about 1E-5).
SET TITLE="Robertson's chemical kinetics"
XERROR Y1=1E-8 Y2=1E-12 Y3=1E-8
MERROR Y1=1E-6 Y2=1E-6 Y3=1E-6
DISPLAY K1 K2 K3 IALG CINT TSTOP
PREPARE T Y1 Y2 Y3 YSUM
OUTPUT T Y1 Y2 Y3 /NCIOUT=25
START
