// A publication's sheet: its opener, and the host that lets the lists and requests open it.
export { PublicationOpenerRegistration as PublicationSheetHost, useOpenPublication, usePublicationOpenerRegistration, type OpenPublication } from './openPublication';
