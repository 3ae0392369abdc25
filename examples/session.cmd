! session.cmd - a complete TORV session with the generator-rectifier model.
!   scripts/run examples/session.cmd
! Every command and message also goes to the log file genrect.log.
SET TITLE='Generator-rectifier: start-up transient'
DISPLAY CINT IALG MAXT TSTOP        ! the run settings
DISPLAY /CONSTANTS                  ! every parameter with its value
PREPARE T WRM VDC1 IAPM IRRF        ! what the run records
OUTPUT WRM VDC1 /NCIOUT=1000        ! what to watch while it runs: every second
START                               ! the default run: stiff method, 8 seconds
PRINT WRM VDC1 /NCIPRN=500          ! the logged run, every half second
RANGE WRM VDC1 /TIMES               ! smallest and largest values, and when
PLOT WRM VDC1                       ! both against T, as plot-0001.svg (open it in a browser)
SAVE /FILE='steady.sav'             ! the whole model state, to come back to
SET RLOAD=50.0 TSTOP=10.0              ! a heavier load, two more seconds ...
CONTINUE                            ! ... from where the run ended
PRINT VDC1 /NCIPRN=1000 /RUN=1
RESTORE /FILE='steady.sav'          ! back to the state before the load step
DISPLAY T RLOAD
QUIT
