; The Windows installer: makensis -DVERSION=x.y.z -DSTAGE=DIR -DOUTFILE=FILE gasmeter.nsi
; STAGE is a cross build's installed files (cmake --install) plus files.nsh and
; unfiles.nsh, which scripts/package-windows.sh writes from the programs found there, so
; that every program the build made is installed and removed again.
; Installs for the current user, without administrator rights, into the user's own
; programs folder; the window tool keeps sys.ini in the folder it is started in, which is
; this one.

; A 64-bit installer for the 64-bit programs: it runs wherever they can (and under a 64-bit
; Wine without its 32-bit half).
Target amd64-unicode
!macro Required NAME
  !ifndef ${NAME}
    !error "${NAME} missing; usage: makensis -DVERSION=x.y.z -DSTAGE=DIR -DOUTFILE=FILE gasmeter.nsi"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required STAGE
!insertmacro Required OUTFILE

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\gasmeter"
!define MENU_DIR "$SMPROGRAMS\gasmeter"

Name "gasmeter ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\gasmeter"
InstallDirRegKey HKCU "Software\gasmeter" "InstallDir"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "gasmeter"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "gasmeter ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "gasmeter developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "gasmeter"
  SetOutPath "$INSTDIR"
  !include "${STAGE}\files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Shortcuts start in the install folder (the output path at this point).
  CreateDirectory "${MENU_DIR}"
  !ifdef HAVE_WINDOW
    CreateShortCut "${MENU_DIR}\gasmeter.lnk" "$INSTDIR\gasmeter.exe"
  !endif
  ; gasmeter-read is a console program: a command prompt in the install folder that shows
  ; the ports first.
  CreateShortCut "${MENU_DIR}\gasmeter-read (command prompt).lnk" "$SYSDIR\cmd.exe" \
    '/k gasmeter-read.exe --list'
  CreateShortCut "${MENU_DIR}\Uninstall gasmeter.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "Software\gasmeter" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "gasmeter ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "gasmeter developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !include "${STAGE}\unfiles.nsh"
  ; The port the window tool remembered; nothing else of the user's is in this folder.
  Delete "$INSTDIR\sys.ini"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else a user put there stays. The same for the user's programs
  ; folder, which the installer may have been the first to make.
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"

  Delete "${MENU_DIR}\gasmeter.lnk"
  Delete "${MENU_DIR}\gasmeter-read (command prompt).lnk"
  Delete "${MENU_DIR}\Uninstall gasmeter.lnk"
  RMDir "${MENU_DIR}"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\gasmeter"

  ; This uninstaller runs as a copy in a temporary folder, which the system deletes at the
  ; next restart; its folder goes with it, once empty.
  StrCmp "$EXEDIR" "$INSTDIR" +2
    RMDir /REBOOTOK "$EXEDIR"
SectionEnd
