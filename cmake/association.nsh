; The setup program's own part: .qrn archives open with qrndec, and two more
; verbs in Explorer's menu of an archive. Included by CPack's NSIS script
; (Packaging.cmake); the install and uninstall sections insert the macros.
;
; The keys live in SHCTX\Software\Classes: HKLM for the per-machine install
; into Program Files. An association that .qrn had before is kept in the
; ProgID's value PreviousAssociation and given back at uninstall, if .qrn
; still points at qrndec then; the uninstaller removes only the keys and
; values below that setup wrote.

!define QRN_CLASSES "Software\Classes"
!define QRN_PROGID "qrndec.archive"
!define QRN_PROGID_KEY "${QRN_CLASSES}\${QRN_PROGID}"
!define QRN_SHCNE_ASSOCCHANGED 0x08000000

!macro QrnAssociate
  ; What .qrn pointed at before: saved once, so that a second install (which
  ; finds qrndec's own ProgID there) keeps what the first one saved.
  ClearErrors
  ReadRegStr $0 SHCTX "${QRN_CLASSES}\.qrn" ""
  StrCmp $0 "${QRN_PROGID}" qrn_previous_kept
    WriteRegStr SHCTX "${QRN_PROGID_KEY}" "PreviousAssociation" "$0"
  qrn_previous_kept:
  WriteRegStr SHCTX "${QRN_CLASSES}\.qrn" "" "${QRN_PROGID}"
  WriteRegStr SHCTX "${QRN_PROGID_KEY}" "" "QRNXMP3PACK archive"
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\DefaultIcon" "" "$INSTDIR\qrndec.exe,0"
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\shell" "" "open"
  ; A double-click: the folder picker, opened in the archive's folder.
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\shell\open" "" "&Open with qrndec..."
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\shell\open\command" "" '"$INSTDIR\qrndec.exe" --ask "%1"'
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\shell\extract_here" "" "Extract &here"
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\shell\extract_here\command" "" '"$INSTDIR\qrndec.exe" --here "%1"'
  ; A menu entry of the registry cannot hold the archive's own name: it
  ; says where the files go instead.
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\shell\extract_to" "" "Extract &to <archive name>\"
  WriteRegStr SHCTX "${QRN_PROGID_KEY}\shell\extract_to\command" "" '"$INSTDIR\qrndec.exe" --named-folder "%1"'
  System::Call 'shell32::SHChangeNotify(i ${QRN_SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
!macroend

!macro QrnDisassociate
  ; .qrn gets its old association back only while it still points at
  ; qrndec; one that the user or another program set since stays.
  ClearErrors
  ReadRegStr $0 SHCTX "${QRN_CLASSES}\.qrn" ""
  StrCmp $0 "${QRN_PROGID}" 0 qrn_not_ours
    ReadRegStr $1 SHCTX "${QRN_PROGID_KEY}" "PreviousAssociation"
    StrCmp $1 "" 0 qrn_give_back
      DeleteRegValue SHCTX "${QRN_CLASSES}\.qrn" ""
      DeleteRegKey /ifempty SHCTX "${QRN_CLASSES}\.qrn"
      Goto qrn_not_ours
    qrn_give_back:
      WriteRegStr SHCTX "${QRN_CLASSES}\.qrn" "" "$1"
  qrn_not_ours:
  DeleteRegKey SHCTX "${QRN_PROGID_KEY}"
  System::Call 'shell32::SHChangeNotify(i ${QRN_SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
!macroend

; CPack's uninstaller removes the key under the vendor's; the vendor's key,
; which setup made for it, goes too once it is empty.
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX "Software\@CPACK_PACKAGE_VENDOR@"
FunctionEnd
