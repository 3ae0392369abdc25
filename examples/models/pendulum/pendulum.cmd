! pendulum.cmd - torv reads this file when it starts the pendulum plug-in in this directory.
! The pendulum to T = 10 with the differential-algebraic method; DRIFT shows how far the
! length has moved from L (the index-1 form holds the constraint's second derivative only).
SET TITLE="Pendulum in index-1 form"
DISPLAY L G THETA0 OMEGA0 IALG CINT TSTOP
PREPARE T X Y U V LAMBDA DRIFT ENERGY
OUTPUT T X Y LAMBDA DRIFT /NCIOUT=20
START
