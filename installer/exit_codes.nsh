; The exit codes of the setup and the uninstaller, as the README documents them.
; 1 (cancelled by the user) and 2 (stopped for any other reason) are NSIS's own.
!define QV_EXIT_OK 0
!define QV_EXIT_NEWER_INSTALLED 3   ; a newer version is installed and was kept
!define QV_EXIT_NOT_ADMIN 4         ; not run as an administrator
!define QV_EXIT_OTHER_FOLDER 5      ; /D= names another folder than the installed one
!define QV_EXIT_WRITE_FAILED 6      ; a file could not be written; nothing was changed
!define QV_EXIT_REGISTER_FAILED 7   ; a module did not register (regsvr32 failed)
!define QV_EXIT_NOT_INSTALLED 8     ; uninstall: QVScreenCapture is not installed
!define QV_EXIT_UNREGISTER_FAILED 9 ; uninstall: a module did not unregister, or a tool did not
                                    ; take out its own part; nothing was removed
!define QV_EXIT_RESTART 3010        ; done; files in use are replaced or removed at the next restart
