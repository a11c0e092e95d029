// Web fonts, bundled from npm so that the console never loads anything from
// outside the server. Urbanist stands in for Gilroy (a commercial family not
// published on npm): a freely licensed (OFL) geometric sans of the same cut,
// used for the brand and headings. Inter is the interface face, Lato the
// face of figures on the dashboard.
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/lato/400.css';
import '@fontsource/lato/700.css';
import '@fontsource/urbanist/600.css';
import '@fontsource/urbanist/700.css';
